// Another program that takes the single-instance guard's names before the application does, as
// anything that knows the install place can:
//   endpoint NAME   serves the endpoint NAME (a pipe on Windows, a Unix socket elsewhere) and
//                   says "reçu" for every byte run a client sends it and "fermé" when a client
//                   has gone
//   mutex NAME      holds a mutex of that name (Windows)
// It says "prêt" once it holds the name, and ends by itself after a minute.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {

constexpr auto kLongestWait = std::chrono::seconds(60);

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

#ifdef _WIN32
int run(const std::wstring& what, const std::wstring& name) {
  if (what == L"mutex") {
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name.c_str());
    if (!mutex) return 2;
    say("prêt");
    std::this_thread::sleep_for(kLongestWait);
    return 0;
  }
  HANDLE pipe = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                   1, 4096, 4096, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return 2;
  say("prêt");
  const auto end = std::chrono::steady_clock::now() + kLongestWait;
  while (std::chrono::steady_clock::now() < end) {
    if (!::ConnectNamedPipe(pipe, nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) continue;
    char buffer[4096];
    DWORD n = 0;
    while (::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) || ::GetLastError() == ERROR_MORE_DATA) {
      if (n > 0) say("reçu");
    }
    say("fermé");
    ::DisconnectNamedPipe(pipe);
  }
  return 0;
}
#else
int run(const std::string& what, const std::string& name) {
  if (what != "endpoint") return 2;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (name.size() >= sizeof address.sun_path) return 2;
  std::strcpy(address.sun_path, name.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) return 2;
  say("prêt");
  const timeval wait_limit{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait_limit, sizeof wait_limit);
  for (;;) {
    const int client = ::accept(fd, nullptr, nullptr);
    if (client < 0) break;
    char buffer[4096];
    while (::recv(client, buffer, sizeof buffer, 0) > 0) say("reçu");
    say("fermé");
    ::close(client);
  }
  ::unlink(name.c_str());
  return 0;
}
#endif

}  // namespace

#ifdef _WIN32
int wmain() {
  int count = 0;
  wchar_t** args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (!args || count != 3) return 2;
  return run(args[1], args[2]);
}
#else
int main(int argc, char** argv) {
  if (argc != 3) return 2;
  return run(argv[1], argv[2]);
}
#endif
