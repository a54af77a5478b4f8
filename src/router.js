// Router, start-up and shared page functions.
