#pragma once
// The concurrency kit in one include.
#include "core/kit/channel.h"
#include "core/kit/notify.h"
#include "core/kit/oneshot.h"
#include "core/kit/select.h"
#include "core/kit/semaphore.h"
#include "core/kit/task.h"
#include "core/kit/time.h"
#include "core/kit/watch.h"
