#pragma once
// Whether the test program runs under Wine, which lacks a few of Windows' services: the tests that
// need them check what Wine shows and leave the rest to the model. False off Windows.
namespace tevra::testing {

bool under_wine();

}  // namespace tevra::testing
