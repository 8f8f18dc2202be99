#pragma once
class Desktop {
 public:
  virtual ~Desktop() = default;
  virtual void focus() = 0;
};
// A stand-in beside the interface that implements it without saying `override`.
class QuietDesktop
    : public Desktop {
 public:
  void focus() {}
};
