// The paste road against another application that reads the clipboard only when its turn comes:
// pieces pasted one after another, each landing once and in order, the clipboard kept for a paste
// still waiting in the target, another application holding the clipboard at each change, and the
// physician's own clipboard. On the model on every system; on Windows (Wine in CI) also into the
// desktop tests' own program (tests/platform/desktop/target), a second one acting as the agent.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop/clipboard.hpp"
#include "platform/uia/control.hpp"
#include "platform/word/control.hpp"
#include "runtime/clock.hpp"
#include "runtime/thread_registry.hpp"
#include "simulation/insertion.hpp"
#include "simulation/paste.hpp"
#include "tests/platform/desktop/desktop_traits.hpp"
#include "tests/support/temp_dir.hpp"

namespace tevra::simulation {
namespace {

using namespace std::chrono_literals;
namespace desktop = platform::desktop;
using desktop::testing::Target;
using desktop::testing::within;

// A 2 x 2 picture, 24 bits a pixel: the header, then two rows padded to 8 bytes.
std::string small_dib() {
  std::string dib(40 + 16, '\0');
  const auto put = [&](std::size_t at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) dib[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  put(0, 40, 4);   // header size
  put(4, 2, 4);    // width
  put(8, 2, 4);    // height
  put(12, 1, 2);   // planes
  put(14, 24, 2);  // bits a pixel
  put(20, 16, 4);  // image bytes
  for (std::size_t i = 40; i < dib.size(); ++i) dib[i] = static_cast<char>(0x20 + i);
  return dib;
}

std::string joined(const std::vector<std::string>& pieces) {
  std::string out;
  for (const auto& piece : pieces) out += piece;
  return out;
}

template <class Traits>
class PasteRoad : public ::testing::Test {
 protected:
  ~PasteRoad() override { (void)threads_.join_all(runtime::real_clock()); }

  InsertionContext cx() {
    return InsertionContext{traits_.desktop(), uia_, runtime::real_clock(), state_, word_->automation(), threads_};
  }
  // One piece after the other, as the target lane pastes them.
  void paste_all(const std::vector<std::string>& pieces) {
    for (const auto& piece : pieces) paste_via_clipboard(cx(), piece);
  }
  Target open_in_front(const std::string& class_name, const std::string& title) {
    return desktop::testing::open_in_front(traits_, class_name, title);
  }
  ::testing::AssertionResult field_reads(const Target& target, const std::string& expected) {
    return desktop::testing::field_reads(traits_, target, expected);
  }
  desktop::Clipboard& clipboard() { return traits_.desktop().clipboard(); }

  tevra::testing::TempDir dir_;
  tevra::testing::ScopedEnv local_{"LOCALAPPDATA", dir_.path().string()};
  Traits traits_;
  platform::uia::AutomationModel uia_;
  std::unique_ptr<platform::word::WordControl> word_ = platform::word::make_word_model();
  PasteState state_;
  runtime::ThreadRegistry threads_;
};

#ifdef _WIN32
using Desktops = ::testing::Types<desktop::testing::ModelTraits, desktop::testing::Win32Traits>;
#else
using Desktops = ::testing::Types<desktop::testing::ModelTraits>;
#endif
TYPED_TEST_SUITE(PasteRoad, Desktops);

// The target stops reading with a paste in its queue: the clipboard stays as that paste will read
// it, the pieces said meanwhile are typed behind it, and once the target is seen to have taken
// it the physician's copy comes back.
TYPED_TEST(PasteRoad, APasteTheTargetHasNotTakenKeepsTheClipboardAndThePiecesSaidMeanwhileLandBehindIt) {
  const Target target = this->open_in_front("TevraNotes", "Compte rendu — Mme Lefèvre");
  ASSERT_NE(target.field, desktop::kNoWindow);
  this->traits_.put_foreign_clipboard("Copie du médecin", "");
  ASSERT_TRUE(this->traits_.freeze(target));
  const std::vector<std::string> pieces = {"Patiente de 54 ans,", " fièvre à 38,5 °C,", " pas d'œdème."};
  this->paste_all(pieces);
  EXPECT_EQ(this->clipboard().text(), pieces[0]) << "the paste still queued reads it when its turn comes";
  ASSERT_TRUE(this->traits_.thaw(target));
  EXPECT_TRUE(this->field_reads(target, joined(pieces)));

  this->paste_all({" À revoir."});
  EXPECT_TRUE(this->field_reads(target, joined(pieces) + " À revoir."));
  EXPECT_EQ(this->clipboard().text(), "Copie du médecin");
}

// Each paste keeps the target busy a while: the next one waits for it, and nothing is pasted
// twice or lost.
TYPED_TEST(PasteRoad, EveryPieceLandsOnceAndInOrderInATargetThatTakesLongToPaste) {
  const Target target = this->open_in_front("TevraLente", "Dossier lent");
  ASSERT_NE(target.field, desktop::kNoWindow);
  ASSERT_TRUE(this->traits_.set_paste_time(target, 300ms));
  const std::vector<std::string> pieces = {"Un.", " Deux.", " Trois.", " Quatre.", " Cinq.", " Six.", " Sept."};
  this->paste_all(pieces);
  EXPECT_TRUE(this->field_reads(target, joined(pieces)));
}

// Remote-desktop redirection, clipboard histories and password managers open the clipboard at
// each change; a target asked to paste meanwhile cannot read it.
TYPED_TEST(PasteRoad, AClipboardAgentOpeningTheClipboardAtEachChangeLosesNoPiece) {
  ASSERT_TRUE(this->traits_.start_clipboard_agent(150ms));
  const Target target = this->open_in_front("TevraAgentCible", "Courrier");
  ASSERT_NE(target.field, desktop::kNoWindow);
  const std::vector<std::string> pieces = {"Cher confrère,", " je vous adresse", " Mme Lefèvre,", " 54 ans,",
                                           " pour avis."};
  this->paste_all(pieces);
  EXPECT_TRUE(this->field_reads(target, joined(pieces)));
}

// The clipboard history (and its cloud sync) keeps what the physician copied, never a dictated
// piece, nor the copy given back after it; the clipboard is opened with a window of this program.
TYPED_TEST(PasteRoad, DictatedTextStaysOutOfTheClipboardHistoryAndItsContentHasAnOwnerWindowOfOurs) {
  ASSERT_TRUE(this->traits_.start_clipboard_agent(0ms));
  const Target target = this->open_in_front("TevraHistorique", "Ordonnance");
  ASSERT_NE(target.field, desktop::kNoWindow);
  this->traits_.put_foreign_clipboard("Copie du médecin", "");
  ASSERT_TRUE(within(desktop::testing::kTargetLimit, [&] { return !this->traits_.clipboard_history().empty(); }));
  const std::vector<std::string> pieces = {"Paracétamol 1 g", " trois fois par jour."};
  this->paste_all(pieces);
  ASSERT_TRUE(this->field_reads(target, joined(pieces)));
  EXPECT_TRUE(this->traits_.clipboard_owned_by_this_process());
  // The agent takes the changes in order: once it has this one, it has seen every paste's.
  this->traits_.put_foreign_clipboard("Fin", "");
  ASSERT_TRUE(within(desktop::testing::kTargetLimit, [&] { return this->traits_.clipboard_history().size() >= 2; }));
  EXPECT_EQ(this->traits_.clipboard_history(), (std::vector<std::string>{"Copie du médecin", "Fin"}));
}

// What the physician had copied, a text with an image, is theirs again after the dictation; an
// empty clipboard stays empty: the last dictated sentence is not left for every reader.
TYPED_TEST(PasteRoad, ThePhysiciansClipboardComesBackInItsFormatsAndNoDictatedTextStaysOnIt) {
  const Target target = this->open_in_front("TevraRendu", "Lettre");
  ASSERT_NE(target.field, desktop::kNoWindow);
  const std::string dib = small_dib();
  this->traits_.put_foreign_clipboard("Ordonnance de Mme Lefèvre", dib);
  const std::vector<std::string> pieces = {"Patiente vue ce jour.", " Examen normal."};
  this->paste_all(pieces);
  ASSERT_TRUE(this->field_reads(target, joined(pieces)));
  EXPECT_EQ(this->clipboard().text(), "Ordonnance de Mme Lefèvre");
  auto content = this->clipboard().content();
  ASSERT_TRUE(content) << content.error();
  std::string image;
  for (const auto& [format, bytes] : content->formats) {
    if (format == desktop::kDibFormat) image = bytes;
  }
  EXPECT_TRUE(image.starts_with(dib)) << "the image comes back byte for byte";

  ASSERT_TRUE(this->clipboard().clear());
  this->paste_all({" Conclusion : RAS."});
  ASSERT_TRUE(this->field_reads(target, joined(pieces) + " Conclusion : RAS."));
  EXPECT_FALSE(this->clipboard().text()) << "left empty, as it was";
}

}  // namespace
}  // namespace tevra::simulation
