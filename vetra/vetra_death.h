// vetra's death checks as the execution sees them: a statement's child
// that comes back to the runner left its statement, and ends there.
#ifndef VETRA_DEATH_H
#define VETRA_DEATH_H

// In the child of a death check's statement: ends it, as having left the
// statement without returning. Anywhere else: returns.
void vetra_death_left_if_child(void);

#endif
