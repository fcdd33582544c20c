// The service program of Heron: how RunServiceProgram runs the e-mail import (its
// unit, what "/install" reads and makes, the run from start to stop). Its detailed
// log goes to its log folder under the public documents; its start, its end and why
// it could not start go to stderr as well (the journal), in Czech.
#pragma once

#include "ServiceProgram.h"

// What Heron's main hands to RunServiceProgram.
TServiceProgramInfo HeronProgramInfo();
