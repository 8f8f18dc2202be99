// The brace on the next line.
namespace tevra::types
{
void next_line();
}
