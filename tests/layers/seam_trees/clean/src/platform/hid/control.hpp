#pragma once
// A control interface may declare the fake it drives.
class ScriptedHid final : public HidApi {
  void write() override;
};
