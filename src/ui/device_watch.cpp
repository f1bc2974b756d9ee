/*
 * Every kIntervalMs the timer calls Poll. Poll returns at once while the idle callback says no.
 * Otherwise it counts the attached devices for the ids of the moment and emits changed on the
 * first count, or when the count or the ids differ from the last ones. Start polls at once rather
 * than waiting a full interval.
 */
#include "device_watch.h"

#include <QTimer>

#include "hid/hid_platform.h"

namespace zisp::ui {

DeviceWatch::DeviceWatch(QObject* parent, IdsFn ids, IdleFn idle)
    : QObject(parent), m_ids(std::move(ids)), m_idle(std::move(idle)), m_timer(new QTimer(this)) {
  m_timer->setInterval(kIntervalMs);
  connect(m_timer, &QTimer::timeout, this, &DeviceWatch::Poll);
}

void DeviceWatch::Start() {
  m_timer->start();
  Poll();
}

void DeviceWatch::Stop() { m_timer->stop(); }

bool DeviceWatch::Active() const { return m_timer->isActive(); }

void DeviceWatch::Poll() {
  if (m_idle && !m_idle()) return;
  std::vector<zisp::DeviceIds> ids = m_ids ? m_ids() : std::vector<zisp::DeviceIds>{};
  const zisp::AttachedDevices now = zisp::CountAttachedDevices(*zisp::hid::currentPlatform(), ids);
  // Counts every poll that got past the idle check, whether or not anything changed.
  ++m_nPolls;
  if (m_bKnown && now == m_last && ids == m_lastIds) return;
  m_bKnown = true;
  m_last = now;
  m_lastIds = std::move(ids);
  emit changed();
}

}  // namespace zisp::ui
