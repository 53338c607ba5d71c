#include "patch/patch_events.h"

wxIMPLEMENT_DYNAMIC_CLASS(wxOstrelProgressEvent, wxEvent);
wxIMPLEMENT_DYNAMIC_CLASS(wxOstrelNotifyEvent, wxEvent);
wxIMPLEMENT_DYNAMIC_CLASS(wxOstrelConfigEvent, wxEvent);

// Defined in the order the types are handed out at program start.
wxDEFINE_EVENT(wxEVT_OSTREL_PROGRESS, wxOstrelProgressEvent);
wxDEFINE_EVENT(wxEVT_OSTREL_PROGRAM_STARTED, wxOstrelNotifyEvent);
wxDEFINE_EVENT(wxEVT_OSTREL_FINISHED, wxOstrelNotifyEvent);
wxDEFINE_EVENT(wxEVT_OSTREL_READY, wxOstrelNotifyEvent);
wxDEFINE_EVENT(wxEVT_OSTREL_ERROR, wxOstrelNotifyEvent);
wxDEFINE_EVENT(wxEVT_OSTREL_NOTICE, wxOstrelNotifyEvent);
wxDEFINE_EVENT(wxEVT_OSTREL_CONFIG, wxOstrelConfigEvent);
