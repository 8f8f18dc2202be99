#pragma once
// The front end's error reports, posted as items of the application errors collection.
#include "directus/context.hpp"
#include "directus/reply.hpp"

namespace tevra::directus {

// POSTs `body` unchanged to base + "/items/Errors_applications_prod"; JSON null once any reply
// has arrived, whatever its status.
runtime::Task<Result<Json>> error_directus(AppHandle app, Json body);

}  // namespace tevra::directus
