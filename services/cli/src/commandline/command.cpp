// The command tree.
