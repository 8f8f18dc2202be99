#pragma once
// The edit fields of the form the user keeps open behind the program's window (a web form in a
// browser, typically): listed through UI Automation and filled through their Value pattern.
//
// An index is a position in one scan's list. The list remembers the window it scanned, its title
// and the fields it found there; the fill scans again and writes only when the same window comes
// first with the same title (the same page: a browser tab showing another patient's form has
// another title) and each field it writes still has the name and automation id it had: a user who
// switched to another window or page in between gets a failure and no text lands elsewhere. Each list or fill runs
// on a thread of its own that the caller waits for, without a time limit (a large page takes as
// long as UI Automation takes). Failures are plain French texts.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "vocabulary/result.hpp"
#include "platform/uia/automation.hpp"
#include "simulation/insertion.hpp"
#include "types/frontend_records.hpp"

namespace tevra::simulation {

// The most windows examined, the foreground window included.
inline constexpr std::size_t kFormScanMaxWindows = 64;
inline constexpr std::string_view kWebViewImageName = "msedgewebview2.exe";
inline constexpr std::string_view kOwnNameFragment = "tevra";
// Applications whose windows never hold the form (meetings, chat, drawing, the calculator).
inline constexpr std::string_view kFormSkippedImageNames[] = {
    "zoom.exe",  "slack.exe",   "teams.exe",       "visio.exe",      "webex.exe",        "mspaint.exe",
    "discord.exe", "webexmta.exe", "ms-teams.exe", "calculator.exe", "gotomeeting.exe"};

inline constexpr std::string_view kUiaUnavailablePrefix = "UI Automation indisponible : ";
inline constexpr std::string_view kNoForegroundText = "Fenêtre au premier plan illisible.";
inline constexpr std::string_view kBadConditionPrefix = "Condition UI Automation invalide : ";
inline constexpr std::string_view kNoFormWindowText =
    "Aucune fenêtre de formulaire derrière l'application : ouvrez le formulaire web avec ses champs de saisie, "
    "laissez-le ouvert, puis relancez le transfert.";
inline constexpr std::string_view kFormReadPrefix = "Lecture du formulaire impossible : ";
inline constexpr std::string_view kNoFormFieldText =
    "Aucun champ de formulaire détecté dans la fenêtre située derrière l'application.";
inline constexpr std::string_view kScanInterruptedText = "Analyse du formulaire interrompue.";
inline constexpr std::string_view kNoScanText =
    "Aucun formulaire analysé : lancez l'analyse du formulaire avant le transfert.";
inline constexpr std::string_view kScannedWindowGoneText =
    "La fenêtre du formulaire analysé est fermée : rien n'a été écrit. Rouvrez le formulaire, puis relancez "
    "l'analyse.";
inline constexpr std::string_view kScannedWindowNotInFrontText =
    "La fenêtre du formulaire analysé n'est plus celle située derrière l'application : rien n'a été écrit. "
    "Ramenez le formulaire derrière l'application, puis relancez le transfert.";

inline constexpr std::string_view kScannedPageChangedText =
    "La fenêtre du formulaire analysé affiche une autre page : rien n'a été écrit. Relancez l'analyse du "
    "formulaire affiché, puis le transfert.";

// The commands' bodies: each starts its thread and waits for it; a thread that cannot start or
// ends abnormally gives kScanInterruptedText.
Result<std::vector<types::FormField>> list_form_fields(const InsertionContext& cx);
// How many values were written (all of them). Nothing is written when no list was made, when
// the listed window is gone, another one comes first or it shows another page, or when a field to write is no longer
// the one listed; otherwise the first write that fails ends the fill, the values before it
// staying written. An empty list answers 0 without scanning.
Result<std::uint64_t> fill_form_fields(const InsertionContext& cx, const std::vector<types::FormFieldValue>& values);

}  // namespace tevra::simulation
