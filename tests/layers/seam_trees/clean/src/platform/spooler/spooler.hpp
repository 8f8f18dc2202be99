#pragma once
#include <stdexcept>

#include "platform/hid/hid.hpp"

// An interface that extends another one implements nothing: it adds a pure virtual function.
class PrinterRun : public HidApi {
 public:
  virtual int exit_code() const = 0;
};
// A class that derives from no interface (an error, a record with defaults) implements none.
struct SpoolerError : std::runtime_error {
  using std::runtime_error::runtime_error;
  int code = 0;
};
