#pragma once
// A control interface may include its model.
#include "platform/word/model/document.hpp"
