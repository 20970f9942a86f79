// Asio comes first here, before anything that brings in <pthread.h>: this file must still see the
// thread class every other file sees, or objects built from both disagree on what a thread is.

#include <asio/detail/thread.hpp>

#include <type_traits>

#if !defined(ASIO_HAS_PTHREADS)
#error "every file of the Windows build must use Asio's pthread threads"
#else
static_assert(std::is_same_v<asio::detail::thread, asio::detail::posix_thread>);
#endif
