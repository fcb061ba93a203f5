// The program's one idiom for process-wide objects ("singletons") and its one form of
// platform factory. New modules copy these shapes; the accessors keep the plain call
// syntax the rest of the code uses (Settings(), Database(), Lang(), GetOSUtil()).
//
// A process-wide object: an accessor made on first use, a Free for the module's
// finalisation (app/main.cpp frees them in order) and, only where tests or start-up
// put another object in, a Set taking ownership (null frees, so the next call makes
// the default again):
//
//   // quota.h
//   TQuota& Quota();
//   void FreeQuota();
//   // quota.cpp
//   namespace { TSingleton<TQuota> g_quota; }
//   TQuota& Quota() { return g_quota.Get(); }
//   void FreeQuota() { g_quota.Free(); }
//
// Made by a function instead of the default constructor (the platform's object, a
// headless default): TSingleton<TOSUtil> g_osUtil{CreatePlatformOSUtil};
//
// A platform object made afresh per use: the abstract class keeps two statics,
// CreatePlatform() and SetPlatformFactory(factory) (tests; empty restores the
// platform's), both forwarding to a TPlatformFactory whose default is the free
// function the platform half (core/linux/...) defines:
//
//   namespace { TPlatformFactory<TPing> g_pings{CreatePlatformPing}; }
//   std::unique_ptr<TPing> TPing::CreatePlatform() { return g_pings.Create(); }
//   void TPing::SetPlatformFactory(TFactory factory) { g_pings.Set(std::move(factory)); }
//
// A platform answer that needs no object is a free function Platform<What>()
// declared beside its portable caller and defined by the platform half
// (PlatformHideOldDeskBand, PlatformProcessCollectorAvailable).
//
// Both are constant-initialised and never destroyed at exit: an object is freed by
// its Free (or Set) only, so no static destructor ever joins a thread or runs after
// the application object has gone.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>

namespace quellix {

template <class T>
class TSingleton {
public:
    using TMaker = std::unique_ptr<T> (*)();

    constexpr TSingleton() = default;
    constexpr explicit TSingleton(TMaker maker) : m_maker(maker) {}
    TSingleton(const TSingleton&) = delete;
    TSingleton& operator=(const TSingleton&) = delete;

    // The object, made on the first call (by the maker, else T's default
    // constructor). Any thread may call it; what the making raises goes to the
    // caller and the next call tries again.
    T& Get()
    {
        if (T* object = m_object.load(std::memory_order_acquire))
            return *object;
        return Make();
    }
    // The object when one was made, else null; never makes one.
    T* Find() const { return m_object.load(std::memory_order_acquire); }
    bool Exists() const { return Find() != nullptr; }

    // Puts `object` in place of the current one, which is destroyed. Call while no
    // other thread uses the object (module finalisation, test set-up).
    void Set(std::unique_ptr<T> object)
    {
        std::unique_ptr<T> previous;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            previous.reset(m_object.exchange(object.release(), std::memory_order_acq_rel));
        }
        // Destroyed outside the lock: its destructor may use other singletons.
    }
    void Free() { Set(nullptr); }

private:
    T& Make()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        T* object = m_object.load(std::memory_order_acquire);
        if (!object) {
            if constexpr (std::is_default_constructible_v<T>)
                object = m_maker ? m_maker().release() : new T();
            else
                object = m_maker().release();  // an abstract T always comes with its maker
            m_object.store(object, std::memory_order_release);
        }
        return *object;
    }

    std::atomic<T*> m_object{nullptr};
    std::mutex m_lock;  // making and replacing only, never the plain Get
    TMaker m_maker = nullptr;
};

template <class T>
class TPlatformFactory {
public:
    using TMaker = std::unique_ptr<T> (*)();
    using TFactory = std::function<std::unique_ptr<T>()>;

    constexpr explicit TPlatformFactory(TMaker platform) : m_platform(platform) {}
    TPlatformFactory(const TPlatformFactory&) = delete;
    TPlatformFactory& operator=(const TPlatformFactory&) = delete;

    // A new object from the installed factory, else from the platform.
    std::unique_ptr<T> Create() const
    {
        const TFactory* installed = m_installed.load(std::memory_order_acquire);
        return installed ? (*installed)() : m_platform();
    }
    bool Installed() const { return m_installed.load(std::memory_order_acquire) != nullptr; }

    // Replaces what Create makes (tests); an empty factory restores the platform's.
    // Call before any thread creates objects, not while one does.
    void Set(TFactory factory)
    {
        std::unique_ptr<const TFactory> previous(
            m_installed.exchange(factory ? new TFactory(std::move(factory)) : nullptr, std::memory_order_acq_rel));
    }

private:
    TMaker m_platform;
    std::atomic<const TFactory*> m_installed{nullptr};
};

}  // namespace quellix
