#pragma once
// Silent renewal of the stored tokens: the login page in an off-screen window, the reader script
// on the portal's done page, the new tokens read from the address-fragment beacon.
#include <chrono>
#include <string>
#include <string_view>

#include "vocabulary/result.hpp"
#include "platform/shell/shell.hpp"
#include "runtime/task_fwd.hpp"
#include "types/frontend_records.hpp"

namespace tevra::auth {

inline constexpr std::string_view kSilentWindow = "auth_silent";
inline constexpr auto kSilentPollPeriod = std::chrono::milliseconds(500);
inline constexpr auto kSilentRefreshLimit = std::chrono::seconds(30);

inline constexpr std::string_view kRefreshTimedOut = "Silent refresh timed out";
inline constexpr std::string_view kRefreshWindowClosed = "Silent refresh window closed";
inline constexpr std::string_view kRefreshNotRenewable = "Session du portail non renouvelable";
inline constexpr std::string_view kRefreshStale = "Payload de renouvellement périmé";

// Command: nothing when new tokens were stored, else the failure text. On every failure the
// stored tokens stay as they were.
runtime::Task<Result<void>> refresh_tokens_silently(platform::shell::AppHandle app, std::string login_url,
                                                    std::string done_url);

// Stores a refreshed payload, unless the token store would refuse it on first use.
Result<void> apply_refreshed_tokens(const platform::shell::AppHandle& app, const types::AuthPayload& payload);

}  // namespace tevra::auth
