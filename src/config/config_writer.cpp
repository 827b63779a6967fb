/*
 * Takes copies of the settings and saves them either in the caller's thread or on a single
 * background thread. In the background mode, write() leaves a job in a one-place slot, run()
 * empties it and saves with the mutex released, and the outcomes gather until take_finished()
 * collects them. One mutex guards the slot, flags, tickets and outcomes, and one condition
 * variable serves both run() and flush().
 */
#include "config/config_writer.h"

#include <cstdio>
#include <exception>

#include "config/config_file.h"

namespace zarvik::config {

ConfigWriter::ConfigWriter(std::shared_ptr<platform::CredentialStore> store, Mode mode,
                           std::function<void()> wake)
    : store_(std::move(store)), mode_(mode), wake_(std::move(wake)) {}

ConfigWriter::~ConfigWriter() {
    {
        // The lock must end before the join, because run() needs the mutex to see the flag and
        // finish.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

Status ConfigWriter::perform(const Job& job) {
    if (!store_) return fail("no credential store");
    return save_config(job.path, job.config, *store_);
}

ConfigWriter::Ticket ConfigWriter::write(std::filesystem::path path, AppConfig config) {
    if (mode_ == Mode::Inline) {
        Ticket ticket;
        {
            std::lock_guard lock(mutex_);
            ticket = next_ticket_++;
        }
        Status status = perform(Job{{ticket}, std::move(path), std::move(config)});
        std::lock_guard lock(mutex_);
        ++writes_done_;
        finished_.push_back({ticket, std::move(status)});
        return ticket;
    }
    Ticket ticket;
    {
        std::lock_guard lock(mutex_);
        ticket = next_ticket_++;
        std::vector<Ticket> tickets;
        // If 1 is being saved and 2 waits, a call that draws ticket 3 leaves one job with tickets
        // 2 and 3, and both get that save's status.
        if (waiting_) tickets = std::move(waiting_->tickets);  // replaced by this newer copy
        tickets.push_back(ticket);
        waiting_ = Job{std::move(tickets), std::move(path), std::move(config)};
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread([this] { run(); });
            } catch (const std::exception& e) {
                // Without a thread the write happens here rather than not at all.
                std::fprintf(stderr, "config writer thread could not start (%s); writing in place\n", e.what());
                Job job = std::move(*waiting_);
                waiting_.reset();
                Status status = perform(job);
                ++writes_done_;
                for (Ticket t : job.tickets) finished_.push_back({t, status});
                return ticket;
            }
        }
    }
    cv_.notify_all();
    return ticket;
}

void ConfigWriter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        cv_.wait(lock, [&] { return waiting_.has_value() || stopping_; });
        // The slot is tested rather than stopping_, so a job queued before shutdown is still
        // saved.
        if (!waiting_) return;  // stopping with nothing left
        Job job = std::move(*waiting_);
        waiting_.reset();
        // Set under the same lock that empties the slot, otherwise flush() could see neither and
        // return before the save.
        running_job_ = true;
        lock.unlock();
        Status status = perform(job);
        lock.lock();
        running_job_ = false;
        ++writes_done_;
        for (Ticket t : job.tickets) finished_.push_back({t, status});
        cv_.notify_all();  // flush() waits on this
        if (wake_) {
            // The mutex is not recursive, so a callback that calls take_finished() or busy() would
            // deadlock if it were still held.
            lock.unlock();
            wake_();
            lock.lock();
        }
    }
}

std::vector<ConfigWriter::Outcome> ConfigWriter::take_finished() {
    std::lock_guard lock(mutex_);
    std::vector<Outcome> out;
    out.swap(finished_);
    return out;
}

bool ConfigWriter::busy() const {
    std::lock_guard lock(mutex_);
    return waiting_.has_value() || running_job_;
}

void ConfigWriter::flush() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return !waiting_ && !running_job_; });
}

uint64_t ConfigWriter::writes_done() const {
    std::lock_guard lock(mutex_);
    return writes_done_;
}

}  // namespace zarvik::config
