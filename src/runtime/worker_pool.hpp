// The threads that run the asynchronous commands. Tasks block (file reads,
// key derivation, network), so the pool grows while every thread is busy: one
// long encryption never keeps a file-size query waiting.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vantorel_vault_lib {

class WorkerPool {
public:
    explicit WorkerPool(std::size_t max_threads = 64);
    ~WorkerPool();  // lets queued tasks finish, then joins
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void spawn(std::function<void()> task);
    std::size_t thread_count() const;

    // The pool of the running application.
    static WorkerPool& shared();

private:
    void work();

    const std::size_t max_threads_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace vantorel_vault_lib
