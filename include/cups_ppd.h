// The libcups PPD API, which libcups marks deprecated. This kit is built on
// it, so the marks of the PPD header alone become _PPD_DEPRECATED (defined
// empty by the build); every other libcups deprecation still warns.
#pragma once

#include <cups/cups.h>

#ifndef _PPD_DEPRECATED
#define _PPD_DEPRECATED __attribute__((deprecated))
#endif

#pragma push_macro("_CUPS_DEPRECATED_1_6_MSG")
#undef _CUPS_DEPRECATED_1_6_MSG
#define _CUPS_DEPRECATED_1_6_MSG(m) _PPD_DEPRECATED _CUPS_PUBLIC
#include <cups/ppd.h>
#pragma pop_macro("_CUPS_DEPRECATED_1_6_MSG")
