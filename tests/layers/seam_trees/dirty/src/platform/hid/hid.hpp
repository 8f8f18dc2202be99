#pragma once
class HidApi {
  virtual void write() = 0;
};
// A fake beside the interface: whoever includes the interface gets the stand-in too.
class FakeHid final : public HidApi {
  void write() override {}
};
