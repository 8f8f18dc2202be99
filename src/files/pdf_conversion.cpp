#include "files/pdf_conversion.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "vocabulary/utf8.hpp"
#include "vocabulary/utf8_path.hpp"
#include "files/error_reply.hpp"
#include "files/local_files.hpp"
#include "platform/env.hpp"
#include "platform/spooler/spooler.hpp"
#include "platform/system/documents.hpp"
#include "runtime/child_deadline.hpp"
#include "types/text_helpers.hpp"

namespace tevra::files {

namespace fs = std::filesystem;
using Child = std::unique_ptr<platform::system::ChildProcess>;

namespace {

constexpr std::string_view kWordScript = R"ps(param(
  [Parameter(Mandatory = $true)][string]$Source,
  [Parameter(Mandatory = $true)][string]$Target
)
$ErrorActionPreference = 'Stop'
$word = $null
$doc = $null
$created = $false
$savedAlerts = $null
$savedSecurity = $null
$ok = $false
try {
  try {
    $word = [Runtime.InteropServices.Marshal]::GetActiveObject('Word.Application')
  } catch {
    $word = New-Object -ComObject Word.Application
    $created = $true
    $word.Visible = $false
  }
  $savedAlerts = $word.DisplayAlerts
  $savedSecurity = $word.AutomationSecurity
  $word.DisplayAlerts = 0
  $word.AutomationSecurity = 3
  $doc = $word.Documents.Open($Source, $false, $true, $false)
  $doc.SaveAs2($Target, 17)
  $doc.Close(0)
  $doc = $null
  $ok = $true
} catch {
  $ok = $false
} finally {
  if ($doc -ne $null) { try { $doc.Close(0) } catch {} }
  if ($word -ne $null) {
    try { if ($savedAlerts -ne $null) { $word.DisplayAlerts = $savedAlerts } } catch {}
    try { if ($savedSecurity -ne $null) { $word.AutomationSecurity = $savedSecurity } } catch {}
    if ($created) {
      try { $word.Quit() } catch {}
      try { [void][Runtime.InteropServices.Marshal]::ReleaseComObject($word) } catch {}
    }
  }
}
if ($ok) { exit 0 } else { exit 1 }
)ps";

std::unexpected<std::string> fail(std::string_view message) { return std::unexpected(error_reply_json(message)); }

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::vector<std::string> libreoffice_candidates() {
  std::vector<std::string> out;
  if (auto chosen = platform::env_text("TEVRA_SOFFICE"); chosen && !types::trim_unicode_whitespace(*chosen).empty())
    out.push_back(*chosen);
  out.push_back("soffice");
  out.push_back(R"(C:\Program Files\LibreOffice\program\soffice.exe)");
  out.push_back(R"(C:\Program Files (x86)\LibreOffice\program\soffice.exe)");
  return out;
}

// A file: address of a local folder, as LibreOffice takes its profile location.
std::string file_url(const fs::path& folder) {
  std::string text = path_to_utf8(folder);
  if constexpr (fs::path::preferred_separator != '/') std::replace(text.begin(), text.end(), '\\', '/');
  // A drive's path ("C:/...") takes the third slash of file:///C:/...
  if (!text.starts_with('/')) text.insert(text.begin(), '/');
  std::string out = "file://";
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// The .pdf entry of the work folder (extension compared without ASCII case) with the smallest
// path.
std::optional<fs::path> smallest_pdf_in(const fs::path& work) {
  std::error_code ec;
  fs::directory_iterator it(work, ec);
  if (ec) return std::nullopt;
  std::optional<fs::path> best;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    const std::string ext = path_to_utf8(it->path().extension());
    if (ext.size() != 4 || ext[0] != '.') continue;
    std::string lower = ext.substr(1);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower != "pdf") continue;
    if (!best || it->path() < *best) best = it->path();
  }
  return best;
}

constexpr std::string_view kLibreOfficeOutput = "libreoffice-output.txt";

// The end of a file, at most `limit` bytes; empty when it cannot be read. The converter's output
// is read as the file the conversion made, through the one reader of such files: never a FIFO or
// a device that would hold the pool's thread, nor what a link in its place points at.
std::string file_tail(const fs::path& file, std::size_t limit) {
  auto opened = platform::system::ExistingFile::open(file, platform::system::ExistingFile::Access::read);
  if (!opened) return {};
  const auto size = opened->size();
  if (!size || *size == 0) return {};
  const std::uint64_t take = std::min<std::uint64_t>(*size, limit);
  return opened->read_at(*size - take, static_cast<std::size_t>(take)).value_or(std::string());
}

// The reason LibreOffice's output gives for a failure: its last line that starts with "Error",
// else its last line that is not a warning (it warns about Java on every run).
std::optional<std::string> converter_reason(std::string_view output) {
  std::optional<std::string_view> error;
  std::optional<std::string_view> other;
  while (!output.empty()) {
    const std::size_t end = std::min(output.find('\n'), output.size());
    const std::string_view line = types::trim_unicode_whitespace(output.substr(0, end));
    output.remove_prefix(std::min(end + 1, output.size()));
    if (line.empty()) continue;
    if (line.starts_with("Error")) {
      error = line;
    } else if (!line.starts_with("Warning")) {
      other = line;
    }
  }
  const auto line = error ? error : other;
  if (!line) return std::nullopt;
  const std::u32string chars = utf8::decode(*line);  // an ill-formed byte becomes U+FFFD
  if (chars.size() <= kConverterReasonMaxChars) return utf8::encode(chars);
  return utf8::encode(std::u32string_view(chars).substr(0, kConverterReasonMaxChars)) + "…";
}

}  // namespace

std::string_view word_script() { return kWordScript; }

std::string expected_pdf_name(const fs::path& source) {
  const std::string stem = path_to_utf8(source.filename().stem());
  std::string trimmed(types::trim_unicode_whitespace(stem));
  if (trimmed.empty() || trimmed == "." || trimmed == "..") trimmed = "document";
  return trimmed + ".pdf";
}

Result<bool> run_with_deadline(const ChildStarter& start, runtime::Clock::steady_time deadline, runtime::Clock& clock) {
  auto child = start();
  if (!child) return std::unexpected(std::move(child.error()));
  auto ended = runtime::wait_child(**child, deadline, clock);
  if (!ended) return std::unexpected(std::move(ended.error()));
  if (!*ended) return std::unexpected("délai dépassé");
  return **ended == 0;
}

std::optional<fs::path> convert_with_libreoffice(const fs::path& copy, const fs::path& work, const fs::path& expected,
                                                 runtime::Clock::steady_time deadline, runtime::Clock& clock,
                                                 std::optional<std::string>* failure) {
  // A profile of its own: LibreOffice refuses to start a second time on a profile in use, so
  // conversions that run at the same time would otherwise wait for each other or fail.
  const fs::path profile = work / ".libreoffice-profile";
  // What it says: on a document it cannot read it still exits with 0, and says why only there.
  const fs::path output = work / std::string(kLibreOfficeOutput);
  std::optional<fs::path> result;
  for (const std::string& program : libreoffice_candidates()) {
    platform::system::ChildCommand command{
        program,
        {"-env:UserInstallation=" + file_url(profile), "--headless", "--norestore", "--convert-to", "pdf", "--outdir",
         path_to_utf8(work), path_to_utf8(copy)},
        output};
    const ChildStarter start = [&command] { return platform::system::start_child(command); };
    auto ran = run_with_deadline(start, deadline, clock);
    // One that cannot start (not installed there) or passed the deadline says nothing of the document.
    if (!ran) continue;
    if (*ran) {
      if (is_file(expected)) {
        result = expected;
        break;
      }
      if (auto other = smallest_pdf_in(work)) {
        result = std::move(other);
        break;
      }
    }
    if (failure != nullptr && !*failure) {
      const auto said = converter_reason(file_tail(output, kConverterOutputTailBytes));
      *failure = "LibreOffice : " + said.value_or(*ran ? "aucun PDF produit" : "arrêt sur une erreur");
    }
  }
  std::error_code ec;
  fs::remove_all(profile, ec);
  fs::remove(output, ec);
  return result;
}

bool convert_with_word(const fs::path& copy, const fs::path& work, const fs::path& expected,
                       runtime::Clock::steady_time deadline, const ConversionContext& context) {
  const auto root = platform::env_os("SystemRoot");
  if (!root) return false;
  const fs::path powershell = path_from_utf8(*root) / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe";
  if (!is_file(powershell)) return false;
  const fs::path script = work / "word-to-pdf.ps1";
  if (platform::system::write_file(script, kWordScript)) return false;
  const std::vector<std::string> args{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
                                      "-File",      path_to_utf8(script),
                                      "-Source",    path_to_utf8(copy),
                                      "-Target",    path_to_utf8(expected)};
  const ChildStarter start = [&] { return context.spooler.start_powershell(powershell, args); };
  auto ran = run_with_deadline(start, deadline, context.clock);
  return ran && *ran && is_file(expected);
}

Result<std::string> convert_to_pdf(std::string_view file_path, const ConversionContext& context) {
  if (auto kept = check_windows_names(file_path); !kept) return std::unexpected(kept.error());
  const fs::path source = path_from_utf8(file_path);
  std::error_code ec;
  const auto status = fs::status(source, ec);
  if (ec) return fail(fmt::format("Lecture du document impossible ({}): {}", file_path, os_error_text(ec)));
  if (!fs::is_regular_file(status)) return fail(fmt::format("Ce chemin n'est pas un fichier : {}", file_path));
  const auto size = fs::file_size(source, ec);
  if (ec) return fail(fmt::format("Lecture du document impossible ({}): {}", file_path, os_error_text(ec)));
  if (size > kDocumentSizeLimit)
    return fail(fmt::format("Document trop volumineux ({} Mo, maximum {} Mo).", size / kMebibyte,
                            kDocumentSizeLimit / kMebibyte));

  const fs::path& base = context.pseudonymisation_folder;
  if (auto ready = prepare_pseudonymisation_folder(base); !ready)
    return fail(fmt::format("Dossier temporaire indisponible ({}): {}", path_to_utf8(base / "conversion"), ready.error()));
  auto work = claim_unique_path(base, "conversion", Claim::folder, context.unix_ms);
  if (!work)
    return fail(fmt::format("Dossier temporaire indisponible ({}): {}",
                            path_to_utf8(unique_file_path(base, "conversion", context.unix_ms)),
                            os_error_text(work.error())));
  const fs::path expected = *work / path_from_utf8(expected_pdf_name(source));
  const fs::path name = source.filename();
  if (name.empty()) return fail(fmt::format("Nom de fichier illisible : {}", file_path));
  const fs::path copy = *work / name;
  // Copied through the one file reader: the name checked above may have been swapped meanwhile
  // for a FIFO, which a plain copy would wait on for good (a pool thread lost each time).
  auto bytes = platform::system::read_file(source, kDocumentSizeLimit);
  if (!bytes) return fail(fmt::format("Lecture du document impossible ({}): {}", file_path, os_error_text(bytes.error())));
  if (bytes->size() > kDocumentSizeLimit)
    return fail(fmt::format("Document trop volumineux (plus de {} Mo).", kDocumentSizeLimit / kMebibyte));
  if (auto written = platform::system::write_file(copy, *bytes, /*owner_only=*/true))
    return fail(fmt::format("Lecture du document impossible ({}): {}", file_path, os_error_text(written)));

  const auto as_text = [](const fs::path& pdf) -> Result<std::string> {
    auto text = path_text(pdf);
    if (!text) return fail("Chemin du PDF converti illisible.");
    return *text;
  };
  const auto first_deadline = context.clock.now() + kConverterTimeLimit;
  std::optional<std::string> failure;
  if (auto pdf = convert_with_libreoffice(copy, *work, expected, first_deadline, context.clock, &failure))
    return as_text(*pdf);
  const auto second_deadline = context.clock.now() + kConverterTimeLimit;
  if (convert_with_word(copy, *work, expected, second_deadline, context)) return as_text(expected);
  const auto now = context.clock.now();
  if (now >= second_deadline || now >= first_deadline) return fail(kDeadlineMessage);
  // Word's script exits with 1 alike when Word is missing and when it fails: only LibreOffice
  // tells a failed conversion from a missing converter.
  if (failure) return fail(fmt::vformat(kConversionFailedMessage, fmt::make_format_args(*failure)));
  return fail(kNotFoundMessage);
}

}  // namespace tevra::files
