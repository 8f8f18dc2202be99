#pragma once
// Why a job of the target lane never ran, for callers that hand back what the job carried
// without depending on the lane itself.
namespace tevra::simulation {

// The lane had no room for the job, or it was closing (the application ends).
enum class LaneRefusal { full, closed };

}  // namespace tevra::simulation
