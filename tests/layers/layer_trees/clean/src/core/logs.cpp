// Down the layers, in either form of include, and names outside the tree (the standard library's).
#include "platform/system/system.hpp"
#include <vocabulary/result.hpp>
#include <string>
#include "not_in_the_tree.hpp"
