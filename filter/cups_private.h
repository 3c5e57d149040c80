// libcups exports these but declares them only in its private headers.
#pragma once

extern "C" int _cupsLangPrintError(const char *prefix, const char *message);
