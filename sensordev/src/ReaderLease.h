#pragma once
// The fingerprint reader serves one account's operation at a time: an
// enrolment or verification holds a lease on it for the account it runs
// for, so that a capture made for one account never takes a finger that
// another account's operation waits for. Operations of the same account
// share the lease, as they did the reader before.
//
// The lease is a lock on <data root>/reader/lease (the folder private to
// the data root's account, in which every process of the data root reaches
// the reader), with the holding account written in it; a dead holder's
// lease goes with it.

namespace sensordev {

class ReaderLease {
 public:
  // Takes the reader for the account the calling thread acts for; Error
  // ERROR_SENSOR_IN_USE while another account's operation holds it.
  ReaderLease();
  ~ReaderLease();
  ReaderLease(const ReaderLease&) = delete;
  ReaderLease& operator=(const ReaderLease&) = delete;

 private:
  int mFd = -1;
};

}  // namespace sensordev
