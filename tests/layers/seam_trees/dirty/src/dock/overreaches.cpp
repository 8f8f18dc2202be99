// Of Boost, Asio is the program's; the rest of Boost, Asio's per-system parts and the test and
// benchmark frameworks are not.
#include <boost/asio/io_context.hpp>
#include <boost/process.hpp>
#include <boost/asio/windows/object_handle.hpp>
#include <gtest/gtest.h>
#include <benchmark/benchmark.h>
