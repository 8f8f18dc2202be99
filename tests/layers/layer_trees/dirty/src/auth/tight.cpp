// No space before the brace.
namespace tevra::lib{
void tight();
}
