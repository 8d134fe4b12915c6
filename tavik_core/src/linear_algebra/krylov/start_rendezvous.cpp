#include <tavik_core/linear_algebra/krylov/start_rendezvous.h>

#include <cmath>

namespace tavik::krylov {

std::chrono::system_clock::time_point StartDeadline(std::chrono::system_clock::time_point now, int plannedWorkers) {
    const double seconds = std::fma(double(plannedWorkers), 5e-6, 5e-5);
    return now + std::chrono::nanoseconds(static_cast<int64_t>(seconds * 1e9));
}

bool StartRendezvous::operator()(std::chrono::system_clock::time_point deadline, int workerCount,
                                 bool isFirst) const {
    if (isFirst) {
        for (int slot = workerCount; slot < plannedWorkers; ++slot) {
            arrivals.Done(1);
            confirmations.Done(1);
        }
    }
    arrivals.Done(1);
    while (!arrivals.IsDone() && std::chrono::system_clock::now() < deadline) {
    }
    // tested again after the deadline: a last arrival that completed the set before anybody
    // withdrew still lets the whole group start
    if (arrivals.IsDone())
        confirmations.Done(1);
    else
        arrivals.Add(1);
    // after one withdrawal the arrivals never complete again, so nobody can confirm them all
    while (arrivals.IsDone() && !confirmations.IsDone()) {
    }
    return arrivals.IsDone();
}

}  // namespace tavik::krylov
