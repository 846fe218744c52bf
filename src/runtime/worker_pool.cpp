/*
 * Runs queued tasks on threads started on demand. Spawning queues a task, then starts a thread or
 * wakes one; each worker loops, taking the oldest task and running it with the mutex released.
 * Destruction sets the stop flag, and workers leave once the queue is empty.
 */
#include "runtime/worker_pool.hpp"

#include <cstdio>
#include <exception>

namespace vantorel_vault_lib {

// A cap of 0 becomes 1, or queued tasks would never run.
WorkerPool::WorkerPool(std::size_t max_threads) : max_threads_(max_threads < 1 ? 1 : max_threads) {}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
}

WorkerPool& WorkerPool::shared() {
    // Never destroyed: tasks may still run while the process exits.
    static WorkerPool* pool = new WorkerPool();
    return *pool;
}

std::size_t WorkerPool::thread_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_.size();
}

void WorkerPool::spawn(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(task));
    // A woken thread counts as idle until it retakes the lock, so idle threads are weighed against
    // queued tasks: one idle and two queued starts another.
    if (idle_ < queue_.size() && threads_.size() < max_threads_) {
        threads_.emplace_back([this] { work(); });
    } else {
        wake_.notify_one();
    }
}

void WorkerPool::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        ++idle_;
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (queue_.empty()) return;  // stopping and drained
        std::function<void()> task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        try {
            task();
        } catch (const std::exception& e) {
            // A body must not take the process down with it.
            std::fprintf(stderr, "command task failed: %s\n", e.what());
        } catch (...) {
            std::fputs("command task failed\n", stderr);
        }
        lock.lock();
    }
}

}  // namespace vantorel_vault_lib
