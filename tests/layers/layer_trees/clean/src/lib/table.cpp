#include "auth/rows.hpp"
#include "transcription/socket.hpp"
