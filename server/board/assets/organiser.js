// The organiser's page.
'use strict';
