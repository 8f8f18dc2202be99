#pragma once
// The eighteen content back-end commands of the front end, for the command table. Each is a task
// on the application's runtime taking the already-read arguments and the application handle; it
// gives the JSON result (or, for download_file_directus, the raw bytes) or the failure text that
// rejects the call.
//
//   command                           front-end arguments            result
//   get_data_directus                 endpoint, params (optional)    JSON
//   create_data_directus              endpoint, body                 JSON
//   update_data_directus              endpoint, body                 JSON
//   delete_data_directus              endpoint                       JSON
//   upload_file_directus              filePath                       JSON
//   download_file_directus            fileId                         raw bytes
//   error_directus                    body                           null
//   summarize_consultation            body                           JSON (300 s limit)
//   summarize_document                body                           JSON
//   summarize_document_async          body                           JSON
//   summarize_multimodal              body                           JSON
//   extraction_data_consultation      body                           JSON
//   extraction_data_document          body                           JSON
//   extraction_data_document_async    body                           JSON
//   extraction_data_multimodal        body                           JSON
//   reformulate_consultation          body                           JSON
//   documents_async_jobs_poll         none                           JSON
//   check_consultation_limit_reached  none                           JSON boolean
//
// They need the managed `runtime::Runtime` state (and use a managed `runtime::Clock` when there
// is one).
#include "directus/crud_directus.hpp"
#include "directus/error_directus.hpp"
#include "directus/workflow_directus.hpp"
