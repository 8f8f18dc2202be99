// The angle form counts as well.
#include <transcription/saves.hpp>
