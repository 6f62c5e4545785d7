// Text input files, as the programs read them. The units, from the bottom up:
//   textdecode.h   the byte-order mark and the decoders (code page 932, UTF-8, UTF-16)
//   linecut.h      cutting a text into lines, and counting them without cutting
//   inputfile.h    opening only regular files, never blocking, and reading them in pieces
//   textfile.h     a file counted, then read in pieces, its lines decoded one at a time
//   decodedlines.h the lines of a large file decoded ahead by a second thread
#pragma once

#include "shared/core/decodedlines.h"
#include "shared/core/inputfile.h"
#include "shared/core/linecut.h"
#include "shared/core/textdecode.h"
#include "shared/core/textfile.h"
