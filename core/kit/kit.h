#pragma once
// The concurrency kit in one include.
//
// Plain threads use the blocking calls (recv, changed, join, ...); coroutines
// on an Asio executor use the async_ ones and are spawned with kit::spawn so
// that they can be aborted. Every wait of the kit also works as a source of
// kit::select.
//
// A coroutine lambda must take what it uses as parameters, not captures: the
// captures live in the lambda object, which is gone once the call returns.
//   kit::spawn(ex, [](Receiver<int> rx) -> asio::awaitable<void> { ... }(std::move(rx)));
#include "core/kit/channel.h"
#include "core/kit/notify.h"
#include "core/kit/oneshot.h"
#include "core/kit/select.h"
#include "core/kit/semaphore.h"
#include "core/kit/task.h"
#include "core/kit/time.h"
#include "core/kit/watch.h"
