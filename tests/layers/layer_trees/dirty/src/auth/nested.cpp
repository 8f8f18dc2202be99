// Nested blocks open tevra::dock.
namespace tevra {
namespace dock {
void nested();
}  // namespace dock
}  // namespace tevra
