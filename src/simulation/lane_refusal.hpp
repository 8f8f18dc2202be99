#pragma once
// Why a job of the target lane never ran, or why a dictated piece that ran reached no target, for
// callers that hand back what the job carried without depending on the lane itself.
namespace tevra::simulation {

// The lane had no room for the job, or it was closing (the application ends).
enum class LaneRefusal { full, closed };

// The piece was not sent, since the target would not have taken it as the physician's words:
// keys the physician holds would have turned the paste into another command, the application in
// front runs as administrator (it drops this program's input while the system reports it sent),
// the session is locked or disconnected (no input reaches anyone), or the system refused the keys.
enum class PasteRefusal { keys_held, target_elevated, session_locked, input_refused };

}  // namespace tevra::simulation
