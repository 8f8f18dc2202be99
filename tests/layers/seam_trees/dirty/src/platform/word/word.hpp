#pragma once
// An interface header that brings its model with it.
#include "platform/word/model/document.hpp"
