// The record an installation step reports through, shared with the thread that shows it.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

namespace qelt::app {

struct Progress {
    std::atomic<double> fraction{0};  // 0 to 1
    std::atomic<bool> cancel{false};  // set by the display side; the steps poll it
    std::atomic<bool> done{false};    // set by the worker when the step has returned
    std::mutex mutex;                 // guards label
    std::string label;
    // Told on the step's thread after every change of fraction or label; may be left unset.
    std::function<void()> changed;

    void set_fraction(double value) {
        fraction.store(value, std::memory_order_release);
        if (changed) changed();
    }
    void set_label(std::string text) {
        {
            std::lock_guard lock(mutex);
            label = std::move(text);
        }
        if (changed) changed();
    }
    void set(double value, std::string text) {
        fraction.store(value, std::memory_order_release);
        set_label(std::move(text));
    }
    std::string current_label() {
        std::lock_guard lock(mutex);
        return label;
    }
    bool cancelled() const { return cancel.load(std::memory_order_acquire); }
};

}  // namespace qelt::app
