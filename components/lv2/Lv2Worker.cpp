/*
 * Moves length-prefixed messages between the render thread and one worker thread through two byte
 * rings, each with a single writer and a single reader. A request is queued before the semaphore
 * is posted. Run then calls the plug-in's work, whose answers wait in the second ring until
 * DeliverResponses takes them. Stop joins the thread before it clears what the thread uses.
 */
#include "Lv2Worker.h"

#include <cstring>

namespace lv2bridge {

Lv2Worker::Lv2Worker()
    : mRequestScratch(kMaxMessage + sizeof(uint32_t)),
      mResponseScratch(kMaxMessage + sizeof(uint32_t)),
      mWorkBuffer(kMaxMessage),
      mDeliverBuffer(kMaxMessage) {
  sem_init(&mWake, 0, 0);
  mSchedule.handle = this;
  mSchedule.schedule_work = [](LV2_Worker_Schedule_Handle h, uint32_t size, const void* data) {
    auto* self = static_cast<Lv2Worker*>(h);
    if (!self->mIface) return LV2_WORKER_ERR_UNKNOWN;
    const LV2_Worker_Status status = Push(self->mRequests, self->mRequestScratch, size, data);
    if (status == LV2_WORKER_SUCCESS) {
      self->mPending.fetch_add(1);
      sem_post(&self->mWake);
    }
    return status;
  };
}

Lv2Worker::~Lv2Worker() {
  Stop();
  sem_destroy(&mWake);
}

void Lv2Worker::Start(const LV2_Worker_Interface* iface, LV2_Handle instance) {
  if (!iface || !iface->work) return;
  mIface = iface;
  mInstance = instance;
  mStopping = false;
  mThread = std::thread([this] { Run(); });
}

void Lv2Worker::Stop() {
  if (!mThread.joinable()) return;
  mStopping = true;
  // Wakes Run from its wait; it tests mStopping before it pops anything.
  sem_post(&mWake);
  mThread.join();
  mIface = nullptr;
  mRequests.reset();
  mResponses.reset();
  mPending = 0;
}

// One message is pushed whole, its size first, so that the reader sees all of it or nothing.
LV2_Worker_Status Lv2Worker::Push(Ring& ring, std::vector<char>& scratch, uint32_t size, const void* data) {
  if (size > kMaxMessage || (size && !data)) return LV2_WORKER_ERR_NO_SPACE;
  const size_t total = sizeof size + size;
  // Testing for room first keeps a message from being pushed in part. The ring holds 65536 bytes
  // and the largest message takes 16384 + 4, so three of those fit and a fourth is refused.
  if (ring.write_available() < total) return LV2_WORKER_ERR_NO_SPACE;
  std::memcpy(scratch.data(), &size, sizeof size);
  if (size) std::memcpy(scratch.data() + sizeof size, data, size);
  ring.push(scratch.data(), total);
  return LV2_WORKER_SUCCESS;
}

bool Lv2Worker::Pop(Ring& ring, std::vector<char>& buffer, uint32_t* size) {
  // A frame becomes readable in one step, so once the size can be read the body is there too.
  if (ring.read_available() < sizeof *size) return false;
  ring.pop(reinterpret_cast<char*>(size), sizeof *size);
  ring.pop(buffer.data(), *size);
  return true;
}

void Lv2Worker::Run() {
  const LV2_Worker_Respond_Function respond = [](LV2_Worker_Respond_Handle h, uint32_t size, const void* data) {
    auto* self = static_cast<Lv2Worker*>(h);
    return Push(self->mResponses, self->mResponseScratch, size, data);
  };
  while (true) {
    sem_wait(&mWake);
    if (mStopping) return;
    uint32_t size = 0;
    // One wake may take several requests; the posts left over then find the ring empty and do
    // nothing.
    while (Pop(mRequests, mWorkBuffer, &size)) {
      mIface->work(mInstance, respond, this, size, mWorkBuffer.data());
      // Counted down after the work returns, so a request in progress is still pending.
      mPending.fetch_sub(1);
    }
  }
}

void Lv2Worker::DeliverResponses() {
  if (!mIface || !mIface->work_response) return;
  uint32_t size = 0;
  while (Pop(mResponses, mDeliverBuffer, &size)) mIface->work_response(mInstance, size, mDeliverBuffer.data());
}

void Lv2Worker::EndRun() {
  if (mIface && mIface->end_run) mIface->end_run(mInstance);
}

}  // namespace lv2bridge
