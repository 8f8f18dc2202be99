#include "transcription/saves.hpp"
