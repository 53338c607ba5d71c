/*
 * Turns the failed stage of an HTTP outcome into one localized error carrying the curl code, with
 * the host for a connection failure and the path for the others.
 */
#include "net/http_errors.h"

#include "base/locale_strings.h"

void ReportHttpFailure(EL_MessageList* messages, const EL_HttpOutcome& outcome,
                       const EL_HttpUrl& url, uint64_t received, uint64_t length) {
  switch (outcome.stage) {
  case EL_HttpStage::Open:
    // kHttpNoHandle means no handle could be made, so the message names no path; any other Open
    // code is a request that could not be set up.
    if (outcome.code == kHttpNoHandle) {
      AddLocalizedError(messages, u"INTERNET_OPEN_ERROR", outcome.code);
      break;
    }
    AddLocalizedError(messages, u"HTTP_OPEN_REQUEST_ERROR", url.path, outcome.code);
    break;
  case EL_HttpStage::Connect:
    AddLocalizedError(messages, u"INTERNET_CONNECT_ERROR", url.host, outcome.code);
    break;
  case EL_HttpStage::Send:
    AddLocalizedError(messages, u"HTTP_SEND_REQUEST_ERROR", url.path, outcome.code);
    break;
  case EL_HttpStage::Redirect:
    AddLocalizedError(messages, u"HTTP_QUERY_STATUS_NOT_OK", url.path, outcome.code,
                      int(outcome.status));
    break;
  case EL_HttpStage::Status:
    AddLocalizedError(messages, u"HTTP_QUERY_STATUS_CODE_ERROR", url.path, outcome.code);
    break;
  case EL_HttpStage::Receive:
    AddLocalizedError(messages, u"INTERNET_READ_FILE_ERROR", url.path, outcome.code,
                      (unsigned long long)received, (unsigned long long)length);
    break;
  // Done is no failure, and Refused and Stopped add no message here.
  case EL_HttpStage::Done:
  case EL_HttpStage::Refused:
  case EL_HttpStage::Stopped:
    break;
  }
}
