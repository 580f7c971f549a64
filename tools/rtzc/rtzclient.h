// Earlier path of the client library's header, kept so that tools written
// against it still build; new code includes "rtz/client/rtzclient.h".
#pragma once
#include "rtz/client/rtzclient.h"
