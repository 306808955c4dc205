#include "agent/tests/delivery_watch.h"

#include <algorithm>

#include "platform/tcp_progress.h"

namespace {

constexpr int64_t kMicrosPerSecond = 1000000;
constexpr int64_t kSamplePeriodUs = 100000;
constexpr int64_t kRateWindowUs = kMicrosPerSecond;
// Beyond the last acknowledgement: the receiver reads what it holds and its
// close travels back.
constexpr int64_t kCloseAllowanceUs = kMicrosPerSecond;
// A receiver that acknowledged nothing for a rate window gets, in all, as
// long as a send may wait for room before the test gives up on it.
constexpr int64_t kStallAllowanceUs = 2 * kMicrosPerSecond;

}  // namespace

bool DeliveryWatch::sample(int64_t nowUs) {
    nextSampleUs = nowUs + kSamplePeriodUs;
    TcpSendProgress progress;
    if (sockSendProgress(sock, &progress) != 0) return false;
    retransmitTimeoutUs = progress.retransmitTimeoutUs;
    const int64_t previousUs = samples.empty() ? startUs : samples.back().atUs;
    const int64_t previousAcked = samples.empty() ? 0 : samples.back().acked;
    if (progress.bytesAcked > previousAcked) {
        // The acknowledgement came after the last sample and, at the latest,
        // with the last one of any kind.
        lastGrowth = std::clamp<int64_t>(nowUs - progress.msSinceLastAck * 1000, previousUs, nowUs);
    }
    samples.push_back(Sample{nowUs, std::max<int64_t>(progress.bytesAcked, previousAcked)});
    while (samples.size() > 2 && samples[1].atUs <= nowUs - kRateWindowUs) samples.pop_front();
    return true;
}

int64_t DeliveryWatch::acked(int64_t sentBytes) const {
    return samples.empty() ? 0 : std::min(samples.back().acked, sentBytes);
}

double DeliveryWatch::recentRate() const {
    if (samples.size() < 2) return 0;
    const Sample& first = samples.front();
    const Sample& last = samples.back();
    if (last.atUs <= first.atUs) return 0;
    return static_cast<double>(last.acked - first.acked) * kMicrosPerSecond / static_cast<double>(last.atUs - first.atUs);
}

int64_t DeliveryWatch::confirmationDueUs(int64_t sentBytes) const {
    if (!known()) return INT64_MAX;
    // A lost segment goes again only after the retransmission time-out.
    const int64_t dueUs = lastGrowth + retransmitTimeoutUs + kCloseAllowanceUs;
    const int64_t left = sentBytes - acked(sentBytes);
    if (left <= 0) return dueUs;
    const double rate = recentRate();
    if (rate <= 0) return dueUs + kStallAllowanceUs;
    const double takesUs = static_cast<double>(left) * kMicrosPerSecond / rate;
    return takesUs > 1e15 ? INT64_MAX : dueUs + static_cast<int64_t>(takesUs);
}
