#pragma once
// #include "lib/table.hpp" in a comment is no include.
