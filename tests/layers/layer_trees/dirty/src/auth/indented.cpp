// Indented, as a formatter would never leave it, but as the compiler reads it all the same.
  namespace tevra::core {
  void indented();
  }  // namespace tevra::core
