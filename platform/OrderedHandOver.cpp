// OrderedHandOver.cpp: the tests' fault hook of the hand-overs (OrderedHandOver.h).
#include "platform/OrderedHandOver.h"

namespace monoka {

namespace {
std::atomic<THandOverFaultHook> Hook{nullptr};
}  // namespace

void SetHandOverFaultHook(THandOverFaultHook NewHook) { Hook.store(NewHook, std::memory_order_release); }

THandOverFaultHook HandOverFaultHook() { return Hook.load(std::memory_order_acquire); }

}  // namespace monoka
