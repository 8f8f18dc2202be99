#pragma once
// The standard streams of a program that has no console of its own.
namespace tevra::platform::system {

// The Windows program is a windowed one: started from a console, it has none, and its standard
// streams lead nowhere unless they were redirected. This connects those that lead nowhere to
// the console of the process that started it, when there is one; redirected streams are kept.
// Nothing to do on Linux, where the streams are the ones inherited.
void connect_standard_streams();

}  // namespace tevra::platform::system
