// What only looks like another folder's namespace: a comment, literals, a block that declares
// classes ahead; and its own namespace written in nested blocks.
// namespace tevra::core {
/* namespace tevra::core { */
namespace tevra {
namespace auth {
const char* kText = "namespace tevra::core { \" }";
const char* kScript = R"js(namespace tevra::core { } })js";
char opening() { return '{'; }
int thousands() { return 1'000; }
}  // namespace auth
}  // namespace tevra

namespace tevra::lib {
// Declared ahead only.
template <class T>
class Row;
struct Call;
}  // namespace tevra::lib
