#pragma once
// Its source includes it second, after what it leans on.
