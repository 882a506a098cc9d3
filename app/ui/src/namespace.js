// Quire depth view: turns user input into back-end commands and redraws the ladder, top of
// book, statistics, tape, status area and footer from events. The page's one global: each part
// of the script keeps its own state in a closure and hands what others call to this object.
const Quire = {};
