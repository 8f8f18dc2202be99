// Comments between the keyword, the name and the brace.
namespace /* the rows' */ tevra :: commands  // where the rows live
{
void commented();
}
