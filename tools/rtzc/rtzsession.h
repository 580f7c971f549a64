// Earlier path of the session header, kept so that tools written against it
// still build; new code includes "rtz/client/rtzsession.h".
#pragma once
#include "rtz/client/rtzsession.h"
