/// @file
/// The export macro of the kts_io module.
#pragma once

/// @def KTS_IO_API
/// Marks what the kts_io module exports: the members of qsn::kts::Writer and
/// nothing else (everything else has hidden visibility). Empty with
/// KTS_IO_STATIC, the library's own static build for its tests.

#if defined(KTS_IO_STATIC)
#define KTS_IO_API
#elif defined(_WIN32)
#if defined(KTS_IO_BUILDING)
#define KTS_IO_API __declspec(dllexport)
#else
#define KTS_IO_API __declspec(dllimport)
#endif
#else
#define KTS_IO_API __attribute__((visibility("default")))
#endif
