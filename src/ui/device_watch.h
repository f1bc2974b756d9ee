#pragma once
// Tool mode's live count of the attached devices of the chosen chip's ids.
// A timer asks the platform's listing (no device is opened on hidraw) twice a
// second while the window is idle: never during a run, when the device link
// belongs to the worker, nor while a dialog of the window is up. Polling
// rather than a udev monitor: the virtual HID bus has no notifications, and
// listing sysfs costs a few file reads.
#include <QObject>
#include <functional>
#include <vector>

#include "engine/device_presence.h"

class QTimer;

namespace zisp::ui {

class DeviceWatch : public QObject {
  Q_OBJECT

 public:
  using IdsFn = std::function<std::vector<zisp::DeviceIds>()>;
  using IdleFn = std::function<bool()>;

  static constexpr int kIntervalMs = 500;

  // `ids` names the ids to count at each poll; `idle` says whether a poll
  // may run now.
  DeviceWatch(QObject* parent, IdsFn ids, IdleFn idle);

  void Start();
  void Stop();
  bool Active() const;
  // Counts at once (when idle) and reports a change.
  void Poll();

  const zisp::AttachedDevices& Last() const { return m_last; }
  const std::vector<zisp::DeviceIds>& LastIds() const { return m_lastIds; }
  // Counts taken so far.
  int Polls() const { return m_nPolls; }

 signals:
  void changed();

 private:
  IdsFn m_ids;
  IdleFn m_idle;
  QTimer* m_timer = nullptr;
  zisp::AttachedDevices m_last;
  std::vector<zisp::DeviceIds> m_lastIds;
  bool m_bKnown = false;
  int m_nPolls = 0;
};

}  // namespace zisp::ui
