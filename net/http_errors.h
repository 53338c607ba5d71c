// The localized message of a failed request, chosen by where it failed (net/ internal).
#pragma once

#include "base/message_list.h"
#include "net/http_session.h"
#include "net/http_url.h"

#include <cstdint>

// Adds the message of outcome.stage (nothing for Done, Refused and Stopped): the host for a
// connection failure, the path for the others, for a redirect not followed its status, and for a
// broken body the bytes received and the expected length.
void ReportHttpFailure(EL_MessageList* messages, const EL_HttpOutcome& outcome,
                       const EL_HttpUrl& url, uint64_t received, uint64_t length);
