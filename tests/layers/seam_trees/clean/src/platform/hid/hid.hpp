#pragma once
// An interface header declares the interface; an implementation overrides it elsewhere.
class HidApi {
  virtual void write() = 0;
};
