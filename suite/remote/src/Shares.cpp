/*
 * Checks a new conversation against its caller's bounds, from its connection outwards to the whole
 * process, and returns the first one already reached; the counts leave the new conversation out,
 * hence >=.
 */
#include "Shares.h"

namespace remote {

ConversationRefusal RefuseConversation(Standing standing, const ConversationLoad& load, uint32_t threads,
                                       uint32_t unprovedThreads) {
  const bool unproved = standing == Standing::kUnproved;
  const uint32_t perConnection =
      unproved ? kMaxConversationsPerUnprovedConnection : kMaxConversationsPerConnection;
  if (load.connection >= perConnection)
    return {perConnection, unproved ? "on one connection before a proof" : "on one connection"};
  if (unproved) {
    // With 16 threads and 3 addresses the share is 16 / 4 = 4: a fifth conversation is refused.
    const uint32_t share = UnprovedAddressShare(unprovedThreads, load.unprovedAddresses);
    if (load.unprovedOfAddress >= share) return {share, "for one address before a proof"};
    if (load.unproved >= unprovedThreads) return {unprovedThreads, "for peers before a proof"};
  }
  // Unproved callers must pass these bounds too.
  if (standing != Standing::kReserved) {
    const uint32_t share = AccountShare(threads);
    if (standing == Standing::kAccount && load.account >= share) return {share, "for one account"};
    if (load.address >= share) return {share, "from one address"};
    // Of 64 threads 8 are kept back, leaving 56; a single thread is all reserve, leaving 0.
    const uint32_t others = threads - AdministratorReserve(threads);
    if (load.all >= others) return {others, "in the process for callers other than an administrator"};
  }
  if (load.all >= threads) return {threads, "in the process"};
  return {};
}

}  // namespace remote
